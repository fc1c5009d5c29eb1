#pragma once

#include <QString>

// The one order of launcher versions ("1.4", "1.4.2", "1.5.0-beta.2", "1.5+7"), shared by the
// launcher's update check and the web API: numeric parts as numbers (missing parts count
// as 0), build metadata after "+" ignored, and a pre-release after "-" below its release;
// pre-releases compare identifier by identifier, numbers numerically and below words,
// words by their characters, and a shorter list below a longer one that begins with it.
namespace VersionOrder {
// Negative, zero or positive as `left` is below, equal to or above `right`.
int compare(const QString &left, const QString &right);
}
