#include "korvan/lines/line_workers.h"

namespace korvan {
namespace {

// Stands in for the direct-line and converter workers until they are built: it keeps the
// line's cycle going without touching the port.
class IdleLineWorker final : public TLineWorker {
  public:
    IdleLineWorker(TKorvanCOM& line, bool lnk) : TLineWorker(line), lnk_(lnk) {}
    std::string_view Name() const override { return lnk_ ? "LNKThread" : "ComThread"; }
    void Cycle() override {}

  private:
    bool lnk_;
};

}  // namespace

std::unique_ptr<TLineWorker> CreateLineWorker(TKorvanCOM& line, bool lnk) {
    return std::make_unique<IdleLineWorker>(line, lnk);
}

}  // namespace korvan
