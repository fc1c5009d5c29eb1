#include "MotionPreference.h"

#import <AppKit/AppKit.h>

namespace kestrelyn::ui {

std::optional<bool> MotionPreference::platformReduceMotion()
{
    return static_cast<bool>([[NSWorkspace sharedWorkspace] accessibilityDisplayShouldReduceMotion]);
}

} // namespace kestrelyn::ui
