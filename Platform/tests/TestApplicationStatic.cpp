/*
 * Sets a flag when its static object is built and clears it when that object is destroyed, so that
 * IsStaticObjectAlive tells whether the object is alive.
 */
#include "Platform/tests/TestApplicationStatic.h"

namespace
{

bool g_alive = false;

struct StaticObject
{
    StaticObject() { g_alive = true; }
    ~StaticObject() { g_alive = false; }
};

StaticObject g_staticObject;

} // namespace

bool IsStaticObjectAlive()
{
    return g_alive;
}
