#!/usr/bin/python3
# Checks an orba-flash --json report against its published schema:
#   check-report.py SCHEMA REPORT
# Silent and 0 when it holds; the first faults on stderr and 1 otherwise.
import json
import sys

import jsonschema

schema_path, report_path = sys.argv[1:3]
with open(schema_path, encoding="utf-8") as f:
    schema = json.load(f)
with open(report_path, encoding="utf-8") as f:
    report = json.load(f)
validator = jsonschema.Draft202012Validator(schema)
errors = sorted(validator.iter_errors(report), key=lambda e: list(e.path))
for error in errors[:5]:
    print(f"{report_path}: {'/'.join(map(str, error.path)) or '(top)'}: {error.message}", file=sys.stderr)
sys.exit(1 if errors else 0)
