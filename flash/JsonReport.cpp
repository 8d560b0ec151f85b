#include "flash/JsonReport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

namespace flash {
namespace {

QJsonValue Between(const std::optional<double>& from, const std::optional<double>& to) {
    if (!from || !to) return QJsonValue(QJsonValue::Null);
    return *to - *from;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QByteArray JsonReport(const RunReport& report) {
    const std::optional<double> start = 0.0;
    QJsonObject phases;
    phases[QStringLiteral("check")] = Between(start, report.checkedMs);
    phases[QStringLiteral("open")] = Between(report.checkedMs, report.openedMs);
    phases[QStringLiteral("wait")] = Between(report.openedMs, report.transferStartMs);
    phases[QStringLiteral("transfer")] = Between(report.transferStartMs, report.transferEndMs);
    phases[QStringLiteral("completion")] = Between(report.transferEndMs, report.programmedMs);
    phases[QStringLiteral("total")] = report.endMs;

    QJsonObject image;
    image[QStringLiteral("path")] = Text(report.image);
    image[QStringLiteral("records")] = static_cast<qint64>(report.records);
    image[QStringLiteral("bytes")] = static_cast<qint64>(report.imageBytes);

    QJsonObject root;
    root[QStringLiteral("outcome")] = QString::fromLatin1(ExitStatusName(report.status).data(),
                                                          static_cast<qsizetype>(ExitStatusName(report.status).size()));
    root[QStringLiteral("exit_status")] = static_cast<int>(report.status);
    root[QStringLiteral("message")] = Text(report.message);
    root[QStringLiteral("port")] = Text(report.port);
    root[QStringLiteral("device")] = Text(report.device);
    root[QStringLiteral("image")] = image;
    root[QStringLiteral("transfers")] = report.transfers;
    root[QStringLiteral("losses")] = report.losses;
    root[QStringLiteral("bytes_sent")] = static_cast<qint64>(report.bytesSent);
    root[QStringLiteral("phases_ms")] = phases;
    // The last transfer's: the bytes of the image over its streaming time.
    QJsonValue speed(QJsonValue::Null);
    if (report.transferStartMs && report.transferEndMs && *report.transferEndMs > *report.transferStartMs)
        speed = static_cast<double>(report.bytesSent) * 1000.0 / (*report.transferEndMs - *report.transferStartMs);
    root[QStringLiteral("speed_bytes_per_s")] = speed;
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

}  // namespace flash
