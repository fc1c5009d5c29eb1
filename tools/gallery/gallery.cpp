/*
 * Builds the gallery window without showing it: the scene comes from the resources, the background
 * from the theme palette, and the size and title from the loaded scene.
 */
#include "gallery.h"

#include "ButtonLook.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtQml/qqmlextensionplugin.h>

// Both modules are linked statically; these pull their plugins into the binary.
Q_IMPORT_QML_PLUGIN(Kestrelyn_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Kestrelyn_GalleryPlugin)

namespace kestrelyn::gallery {

QUrl galleryUrl()
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Kestrelyn/Gallery/Gallery.qml"));
}

std::unique_ptr<QQuickView> createGalleryView()
{
    auto view = std::make_unique<QQuickView>();
    // Must precede setSource(), which resolves the scene's imports while loading.
    view->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setColor(kestrelyn::ui::palette::window());
    view->setSource(galleryUrl());
    // Null when loading failed; the view then keeps its default size and title.
    if (QQuickItem *root = view->rootObject()) {
        view->resize(static_cast<int>(root->implicitWidth()), static_cast<int>(root->implicitHeight()));
        view->setTitle(root->property("title").toString());
    }
    return view;
}

} // namespace kestrelyn::gallery
