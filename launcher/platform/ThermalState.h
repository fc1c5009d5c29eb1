#pragma once

#include "HostFacts.h"

#include <QString>

// The host's thermal state now: on a Mac the system's own, on Linux derived from the
// kernel's thermal zones.
ThermalState hostThermalState();

#ifndef __APPLE__
// The hottest state over the thermal zones below `directory` (laid out like
// /sys/class/thermal): a zone at or above a critical or hot trip point is critical, at or
// above a passive (throttling) trip point serious, at or above an active (cooling) trip
// point fair. Without readable zones or trip points the state is nominal.
ThermalState thermalStateOfZones(const QString &directory);
#endif
