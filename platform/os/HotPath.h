// ORX_HOT_PATH marks a function that the driver runs on every member call
// that reaches the instrument: the call path of a setting and of a query,
// from the exported function down to the socket. The compiler keeps such
// functions together (its hot text section) instead of among the rest of
// their files, so that a call runs through a few pages of code rather than
// through one or two pages per layer. Each wait for the instrument lets other
// processes run, after which the caller starts again with cold caches and
// translation buffers, and each page of code it reaches costs again.
//
// Only functions that every such call runs carry it; per-member templates
// (RunMember and the faces) do not: each member has its own.
#pragma once

#define ORX_HOT_PATH [[gnu::hot]]
