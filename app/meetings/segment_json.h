// The strict reader of one transcript segment, shared by the meeting files and the diarization
// replies: `what` names the record in the "invalid type" message ("struct Segment", ...).
#pragma once

#include <string_view>

#include "core/json_tree.h"
#include "meetings/store.h"

namespace meetings {

// {"t_ms": <u64>, "speaker": <text>, "text": <text>}, all three required; other keys are skipped.
jsonio::tree::Decoded<Segment> decode_segment(jsonio::tree::Value n, std::string_view what);

}  // namespace meetings
