#include "DockPresence.h"

#import <AppKit/AppKit.h>

// Registers with the window server as an ordinary Dock application and shows the bundle's
// emulator icon. The process is replaced by the emulator right after; the Dock keeps both.
namespace DockPresence {
void registerRegularApplication()
{
    @autoreleasepool {
        NSApplication *application = [NSApplication sharedApplication];
        [application setActivationPolicy:NSApplicationActivationPolicyRegular];
        NSString *iconPath = [[NSBundle mainBundle] pathForResource:@"EmulatorIcon" ofType:@"icns"];
        NSImage *icon = iconPath ? [[NSImage alloc] initWithContentsOfFile:iconPath] : nil;
        if (icon) // a missing or unreadable icon keeps the default one
            [application setApplicationIconImage:icon];
    }
}
}
