// The strict reader of one transcript segment, shared by the meeting files and the diarization
// replies: `what` names the record in the "invalid type" message ("struct Segment", ...).
#pragma once

#include <string_view>

#include "meetings/store.h"
#include "meetings/strict_json.h"

namespace meetings {

// {"t_ms": <u64>, "speaker": <text>, "text": <text>}, all three required; other keys are skipped.
strict_json::Decoded<Segment> decode_segment(strict_json::Value n, std::string_view what);

}  // namespace meetings
