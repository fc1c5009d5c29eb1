#pragma once

#include <QPointer>
#include <QQuickImageProvider>

class LauncherModel;

namespace kestrelyn::ui {

// Serves the picture of the model's current announcement to the announcement sheet
// ("image://announcement/<id>"), scaled to fit the size the sheet asks for and with the
// sheet's rounded corners already cut, so the full-size picture never reaches the scene
// graph. Called on the main thread (the sheet loads it synchronously).
class LauncherAnnouncementImageProvider final : public QQuickImageProvider {
public:
    static constexpr qreal cornerRadius = 12;

    explicit LauncherAnnouncementImageProvider(LauncherModel *model);
    QImage requestImage(const QString &id, QSize *size, const QSize &requestedSize) override;

    // `picture` scaled down (never up) to fit `bounds` and clipped to continuous corners
    // of `radius` pixels; an invalid bound leaves that side free.
    static QImage fitted(const QImage &picture, const QSize &bounds, qreal radius);

private:
    QPointer<LauncherModel> m_model;
};

} // namespace kestrelyn::ui
