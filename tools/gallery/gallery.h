#pragma once

#include <memory>

class QQuickView;
class QUrl;

namespace kestrelyn::gallery {

// The gallery scene's address inside the application's resources.
QUrl galleryUrl();

// A view showing the gallery, sized to its content and not yet shown.
// Returns the view even when loading failed; its status and errors tell why.
std::unique_ptr<QQuickView> createGalleryView();

} // namespace kestrelyn::gallery
