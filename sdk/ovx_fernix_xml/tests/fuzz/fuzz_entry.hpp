// The fuzzing entry point of the XML decoder: opens the document, walks every element iteratively
// (reading text where there is no child) and unescapes every attribute, checking that nothing
// crashes and that depth bookkeeping never underflows. Shared by libFuzzer and the replay test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovx_fernix_xml {
int fuzz_xml_decoder(const uint8_t* data, size_t size);
}
