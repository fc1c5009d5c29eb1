#include "ThermalState.h"

#import <Foundation/Foundation.h>

ThermalState hostThermalState()
{
    switch (NSProcessInfo.processInfo.thermalState) {
    case NSProcessInfoThermalStateFair:
        return ThermalState::fair;
    case NSProcessInfoThermalStateSerious:
        return ThermalState::serious;
    case NSProcessInfoThermalStateCritical:
        return ThermalState::critical;
    case NSProcessInfoThermalStateNominal:
    default:
        return ThermalState::nominal;
    }
}
