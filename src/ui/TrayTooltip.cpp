#include "ui/TrayTooltip.h"

#include "platform/TextCodec.h"
#include "state/ClientState.h"

namespace velmorant {

namespace {

int SlotCount() {
  const int count = Client().DeviceInfo.ProcessorCount;
  return count < 0 ? 0 : count > kProcessorSlots ? kProcessorSlots : count;
}

std::u16string SlotPart(int slot, const std::u16string& text) {
  return U16(" P" + std::to_string(slot) + " ") + text;
}

template <typename Listed>
std::u16string BuildTooltip(const PercentText& percent, Listed listed) {
  ClientState& client = Client();
  std::u16string tip = client.Languages.Lookup(u"progessb");
  const std::u16string stop = client.Languages.Lookup(u"stop");
  const std::u16string waiting = client.Languages.Lookup(u"waiting");
  for (int i = 0; i < SlotCount(); ++i) {
    if (!listed(i)) continue;
    // A slot that only waits for a work unit computes as soon as one comes: "stop"
    // would tell the user to press Start where nothing needs pressing.
    const std::int32_t state = client.ProcessorRuntime[i].State.load();
    tip += SlotPart(i, state == Processing ? percent(i) : state == Waiting ? waiting : stop);
  }
  return CutTooltip(std::move(tip));
}

}  // namespace

std::u16string StartTooltip(const PercentText& percent) {
  return BuildTooltip(percent, [](int i) { return Client().ProcessorSettings[i].Init.load(); });
}

std::u16string LiveTooltip(const PercentText& percent) {
  return BuildTooltip(
      percent, [](int i) { return Client().ProcessorRuntime[i].State.load() != Uninitialized; });
}

std::u16string CutTooltip(std::u16string text) {
  if (text.size() <= kTrayTooltipMax) return text;
  std::size_t cut = kTrayTooltipMax;
  const char16_t last = text[cut - 1];
  if (last >= 0xD800 && last <= 0xDBFF) --cut;  // keep a pair whole or drop it
  text.resize(cut);
  return text;
}

}  // namespace velmorant
