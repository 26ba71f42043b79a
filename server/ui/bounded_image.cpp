#include "server/ui/bounded_image.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>

namespace tarnwick::monitor {

namespace {

// Qt's allocation limit is process-wide; it is lowered for one read on the GUI thread and put back.
class AllocationLimitScope {
public:
    explicit AllocationLimitScope(int limit_mb) : previous_(QImageReader::allocationLimit())
    {
        if (previous_ == 0 || previous_ > limit_mb)
            QImageReader::setAllocationLimit(limit_mb);
    }
    ~AllocationLimitScope() { QImageReader::setAllocationLimit(previous_); }
    AllocationLimitScope(const AllocationLimitScope&) = delete;
    AllocationLimitScope& operator=(const AllocationLimitScope&) = delete;

private:
    int previous_;
};

bool within_limit(QSize size, int limit_mb)
{
    const qint64 bytes = qint64(size.width()) * qint64(size.height()) * 4;
    return bytes <= qint64(limit_mb) * 1024 * 1024;
}

} // namespace

QImage read_bounded_image(QIODevice* device, QSize area, int limit_mb)
{
    if (!device)
        return {};
    AllocationLimitScope limit(limit_mb);
    QImageReader reader(device);
    const QSize full = reader.size();
    if (full.isValid() && (full.isEmpty() || !within_limit(full, limit_mb)))
        return {};
    QSize target;
    if (full.isValid() && area.width() > 0 && area.height() > 0) {
        target = full.scaled(area, Qt::KeepAspectRatio);
        if (target.width() < 1 || target.height() < 1)
            target = target.expandedTo(QSize(1, 1));
        // Only shrinking is left to the decoder; a small picture is decoded whole and enlarged below.
        if (target.width() < full.width())
            reader.setScaledSize(target);
    }
    QImage image = reader.read();
    if (image.isNull())
        return {};
    if (!full.isValid() && area.width() > 0 && area.height() > 0)
        target = image.size().scaled(area, Qt::KeepAspectRatio);
    if (target.isValid() && image.size() != target)
        image = image.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

QImage read_bounded_image(const QByteArray& bytes, QSize area, int limit_mb)
{
    if (bytes.isEmpty())
        return {};
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    return read_bounded_image(&buffer, area, limit_mb);
}

QImage read_bounded_image_file(const QString& path, QSize area, int limit_mb)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return read_bounded_image(&file, area, limit_mb);
}

} // namespace tarnwick::monitor
