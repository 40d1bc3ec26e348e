#include "parser/engine.hpp"

namespace velkor {

void ParserEngine::feed(std::span<const std::uint8_t>, std::uint64_t, std::uint64_t, std::vector<FrameRow>&) {}

void ParserEngine::reset_after_clear() { total_ = errors_ = dropped_ = 0; }

}  // namespace velkor
