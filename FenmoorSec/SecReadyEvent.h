#pragma once

// The name of the event that the security service program creates and sets once it is ready.
inline constexpr wchar_t SecSerReadyEventName[] = L"VelnoFenmoor.SecSer.Initialized";
