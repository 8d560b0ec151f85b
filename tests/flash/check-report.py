#!/usr/bin/python3
# Checks an orba-flash --json report against its published schema:
#   check-report.py SCHEMA REPORT
# Silent and 0 when it holds; the first faults on stderr and 1 otherwise.
# The schemas beside SCHEMA are known by their $id (the several ports'
# report refers to the one-board report's).
import json
import pathlib
import sys

import jsonschema

schema_path, report_path = sys.argv[1:3]
store = {}
for path in pathlib.Path(schema_path).parent.glob("*.schema.json"):
    with open(path, encoding="utf-8") as f:
        known = json.load(f)
    store[known["$id"]] = known
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
with open(report_path, encoding="utf-8") as f:
    report = json.load(f)
resolver = jsonschema.RefResolver.from_schema(schema, store=store)
validator = jsonschema.Draft202012Validator(schema, resolver=resolver)
errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
for error in errors[:5]:
    print(f"{report_path}: {'/'.join(map(str, error.path)) or '(top)'}: {error.message}", file=sys.stderr)
sys.exit(1 if errors else 0)
