#include "FontDatabaseWarmUp.h"

#include <QFontDatabase>
#include <QStringList>

namespace kestrelyn::ui {

// The font database is thread-safe: a text laid out meanwhile waits for this read instead
// of starting its own.
FontDatabaseWarmUp::FontDatabaseWarmUp() : m_thread([] { QFontDatabase::families(); }) {}

FontDatabaseWarmUp::~FontDatabaseWarmUp() { m_thread.join(); }

} // namespace kestrelyn::ui
