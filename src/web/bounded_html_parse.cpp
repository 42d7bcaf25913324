#include "web/bounded_html_parse.hpp"

#include <malloc.h>
#include <sys/mman.h>

#include <csetjmp>
#include <cstdint>
#include <cstdlib>

#include "core/deadline.hpp"

namespace velmora::web {
namespace {

// gumbo allocates every node, and nothing else but the odd text of the
// same length, as one block of this size. Those blocks come from one
// reserved run of slots: a pointer is a node's only when it is a slot
// start, which is what lets the depth check follow parent pointers safely
// while the tree is being built.
constexpr std::size_t kSlot = sizeof(GumboNode);

// Every other block carries this header, which links it into the list the
// parse frees at once.
struct alignas(16) BlockHeader {
  BlockHeader* previous = nullptr;
  BlockHeader* next = nullptr;
};

// What a block from malloc costs: its usable size and malloc's own header.
std::size_t cost_of(BlockHeader* block) { return ::malloc_usable_size(block) + sizeof(std::size_t); }

constexpr unsigned kClockEvery = 64;  // allocations between looks at the clock

}  // namespace

std::string_view html_refusal_text(HtmlRefusal refusal) {
  switch (refusal) {
    case HtmlRefusal::memory: return "page markup needs more memory than a page may take";
    case HtmlRefusal::nodes: return "page markup has more nodes than a page may have";
    case HtmlRefusal::depth: return "page markup nests deeper than a page may";
    case HtmlRefusal::deadline: return "page markup not parsed before the deadline";
  }
  return "page markup refused";
}

// The memory of one parse and the parse itself. The checks run inside the
// allocation gumbo asks for; a failed one jumps back to parse(), past
// gumbo's frames, which hold nothing but this memory.
class ParserMemory {
 public:
  explicit ParserMemory(const HtmlLimits& limits) : limits_(limits) {
    blocks_.previous = blocks_.next = &blocks_;
    void* reserved = ::mmap(nullptr, limits_.nodes * kSlot, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (reserved != MAP_FAILED) slots_ = static_cast<std::byte*>(reserved);
  }

  ~ParserMemory() {
    for (BlockHeader* block = blocks_.next; block != &blocks_;) {
      BlockHeader* next = block->next;
      std::free(block);
      block = next;
    }
    if (slots_) ::munmap(slots_, limits_.nodes * kSlot);
  }

  ParserMemory(const ParserMemory&) = delete;
  ParserMemory& operator=(const ParserMemory&) = delete;

  // The tree of `text`, or null with refusal() saying why.
  GumboOutput* parse(const std::string& text) {
    if (!slots_) {
      refusal_ = HtmlRefusal::memory;
      return nullptr;
    }
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &ParserMemory::allocate;
    options.deallocator = &ParserMemory::release;
    options.userdata = this;
    options.max_errors = 0;
    if (setjmp(escape_) != 0) return nullptr;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    check_depth_below(last_slot_);  // the last node had no later allocation to check it
    return output;
  }

  HtmlRefusal refusal() const { return refusal_; }
  std::size_t peak_bytes() const { return peak_bytes_; }

 private:
  static void* allocate(void* self, std::size_t size) { return static_cast<ParserMemory*>(self)->take(size); }
  static void release(void* self, void* block) { static_cast<ParserMemory*>(self)->give_back(block); }

  [[noreturn]] void refuse(HtmlRefusal why) {
    refusal_ = why;
    std::longjmp(escape_, 1);
  }

  void charge(std::size_t bytes) {
    live_bytes_ += bytes;
    if (live_bytes_ > limits_.memory_bytes) refuse(HtmlRefusal::memory);
    peak_bytes_ = std::max(peak_bytes_, live_bytes_);
  }

  void* take(std::size_t size) {
    if (limits_.deadline && ++allocations_ % kClockEvery == 0 && core::Deadline::at(*limits_.deadline).expired())
      refuse(HtmlRefusal::deadline);
    if (size == kSlot) return take_slot();
    if (size > limits_.memory_bytes) refuse(HtmlRefusal::memory);
    auto* block = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size));
    if (!block) refuse(HtmlRefusal::memory);
    block->previous = &blocks_;
    block->next = blocks_.next;
    blocks_.next->previous = block;
    blocks_.next = block;
    charge(cost_of(block));
    return block + 1;
  }

  void* take_slot() {
    // The node made before this one is in the tree by now: its way up is
    // how deep the parse has gone.
    check_depth_below(last_slot_);
    std::byte* slot = free_slots_;
    if (slot) {
      free_slots_ = *reinterpret_cast<std::byte**>(slot);
    } else {
      if (slots_used_ == limits_.nodes) refuse(HtmlRefusal::nodes);
      slot = slots_ + slots_used_++ * kSlot;
    }
    charge(kSlot);
    last_slot_ = reinterpret_cast<const GumboNode*>(slot);
    return slot;
  }

  void give_back(void* pointer) {
    if (!pointer) return;
    if (is_slot(pointer)) {
      auto* slot = static_cast<std::byte*>(pointer);
      *reinterpret_cast<std::byte**>(slot) = free_slots_;
      free_slots_ = slot;
      live_bytes_ -= kSlot;
      return;
    }
    auto* block = static_cast<BlockHeader*>(pointer) - 1;
    block->previous->next = block->next;
    block->next->previous = block->previous;
    live_bytes_ -= cost_of(block);
    std::free(block);
  }

  bool is_slot(const void* pointer) const {
    const auto offset = reinterpret_cast<std::uintptr_t>(pointer) - reinterpret_cast<std::uintptr_t>(slots_);
    return offset < slots_used_ * kSlot && offset % kSlot == 0;
  }

  // Follows parent pointers up from `node` while they lead to slots. A slot
  // that holds a text, or a node freed since, reads as an end or as some
  // other slot: the walk stays inside the slots and within the limit.
  void check_depth_below(const GumboNode* node) {
    std::size_t depth = 0;
    for (const GumboNode* up = node; up && is_slot(up); up = up->parent)
      if (++depth > limits_.depth) refuse(HtmlRefusal::depth);
  }

  const HtmlLimits limits_;
  std::byte* slots_ = nullptr;  // limits_.nodes slots, reserved once, resident as used
  std::size_t slots_used_ = 0;
  std::byte* free_slots_ = nullptr;  // linked through their first word
  const GumboNode* last_slot_ = nullptr;
  BlockHeader blocks_;  // the list's own head
  std::size_t live_bytes_ = 0;
  std::size_t peak_bytes_ = 0;
  unsigned allocations_ = 0;
  HtmlRefusal refusal_ = HtmlRefusal::memory;
  std::jmp_buf escape_;
};

ParsedHtml::ParsedHtml(std::string text, const HtmlLimits& limits)
    : text_(std::move(text)), memory_(std::make_unique<ParserMemory>(limits)) {}

ParsedHtml::~ParsedHtml() = default;  // the memory goes with the tree in it; gumbo frees nothing itself

std::size_t ParsedHtml::peak_bytes() const { return memory_->peak_bytes(); }

std::expected<std::unique_ptr<ParsedHtml>, HtmlRefusal> ParsedHtml::parse(std::string_view html,
                                                                         const HtmlLimits& limits) {
  std::unique_ptr<ParsedHtml> parsed(new ParsedHtml(std::string(html), limits));
  parsed->output_ = parsed->memory_->parse(parsed->text_);
  if (!parsed->output_) return std::unexpected(parsed->memory_->refusal());
  return parsed;
}

}  // namespace velmora::web
