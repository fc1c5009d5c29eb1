#pragma once

// Gives `field` the value; true when that changed it (the caller then notifies).
template <typename T>
bool assign(T &field, const T &value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}
