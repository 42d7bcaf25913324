#pragma once
// The two process-wide gates of the previews: document previews and
// attachment conversions share two permits taken without waiting; Rhino
// model previews wait for their single permit.
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>

namespace velmora::attachments {

inline constexpr int kDocumentConversionPermits = 2;

class DocumentConversionGate {
 public:
  class Permit {
   public:
    explicit Permit(DocumentConversionGate& gate) : gate_(&gate) {}
    Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Permit& operator=(Permit&&) = delete;
    ~Permit() {
      if (gate_) gate_->permits_.release();
    }

   private:
    DocumentConversionGate* gate_;
  };

  // A permit, or nothing when both are taken.
  std::optional<Permit> try_enter() {
    if (!permits_.try_acquire()) return std::nullopt;
    return Permit(*this);
  }

 private:
  std::counting_semaphore<kDocumentConversionPermits> permits_{kDocumentConversionPermits};
};

DocumentConversionGate& document_conversion_gate();

// Held while one Rhino preview job runs.
std::mutex& rhino_preview_gate();

}  // namespace velmora::attachments
