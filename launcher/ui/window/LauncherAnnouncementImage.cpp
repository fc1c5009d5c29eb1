/*
 * Hands out the announcement picture already scaled and clipped for its frame, but only while the
 * id asked for belongs to the announcement the model holds; otherwise the image is null.
 */
#include "LauncherAnnouncementImage.h"

#include "AnnouncementPictures.h"
#include "LauncherModel.h"
#include "ContinuousShape.h"

#include <QPainter>

namespace kestrelyn::ui {

LauncherAnnouncementImageProvider::LauncherAnnouncementImageProvider(LauncherModel *model)
    : QQuickImageProvider(QQuickImageProvider::Image), m_model(model)
{
}

QImage LauncherAnnouncementImageProvider::fitted(const QImage &picture, const QSize &bounds, qreal radius)
{
    if (picture.isNull())
        return {};
    QSize size = picture.size();
    // A bound of zero or less takes the picture's own side: 1088x600 within 544x0 has the limit
    // 544x600 and becomes 544x300.
    const QSize limit(bounds.width() > 0 ? bounds.width() : size.width(), bounds.height() > 0 ? bounds.height() : size.height());
    if (size.width() > limit.width() || size.height() > limit.height())
        size.scale(limit, Qt::KeepAspectRatio);
    // Scaling a very flat picture can round a side to 0 (2000x1 to a width of 544), and an image
    // without height could not be painted on.
    size = size.expandedTo(QSize(1, 1));

    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter.setClipPath(continuousRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)), radius));
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), picture);
    painter.end();
    return result;
}

QImage LauncherAnnouncementImageProvider::requestImage(const QString &id, QSize *size, const QSize &requestedSize)
{
    QImage image;
    // Only the part of the id before the first slash is compared.
    if (m_model && m_model->announcement() && m_model->announcement()->id == id.section(QLatin1Char('/'), 0, 0)) {
        // The corner radius is in points; the requested size is in pixels of a 544-point-wide frame.
        const qreal scale = requestedSize.width() > 0 ? qMax<qreal>(1, requestedSize.width() / 544.0) : 1;
        // A request 1088 wide doubles the radius to 24; one of 272 keeps 12.
        image = fitted(AnnouncementPictures::image(m_model->announcement()->image), requestedSize, cornerRadius * scale);
    }
    if (size)
        *size = image.size();
    return image;
}

} // namespace kestrelyn::ui
