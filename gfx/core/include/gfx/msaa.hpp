#pragma once

#include <cstdint>

namespace gfx {

// Platform values the picker works with (Direct3D 9's).
inline constexpr std::uint32_t format_unknown = 0;                     // D3DFMT_UNKNOWN
inline constexpr std::uint32_t swap_effect_discard = 1;                // D3DSWAPEFFECT_DISCARD
inline constexpr std::uint32_t present_flag_lockable_back_buffer = 1;  // D3DPRESENTFLAG_LOCKABLE_BACKBUFFER

enum class MsaaOutcome {
  unchanged,    // off, no record, or the display mode could not be read: nothing to log
  picked,       // `samples` set in the record
  unsupported,  // no count passed: the record is left as it was
};

struct MsaaPick {
  MsaaOutcome outcome = MsaaOutcome::unchanged;
  std::uint32_t samples = 0;
};

// Turns on the highest sample count, from `msaa` down by halves to 2, that the back end supports
// for the back buffer's format (and for the depth buffer's, when the device makes one). `Params`
// is the platform's present-parameters record; the probe answers
//   bool display_format(Format& out)                    the adapter's display-mode format
//   bool supports(Format, BOOL windowed, uint32 count)  whether `count` samples work for the format
// A back buffer of unknown format (windowed games) is tested with the display-mode format; the
// record keeps its unknown format.
template <class Params, class Probe>
MsaaPick pick_msaa(std::uint32_t msaa, Params* params, Probe& probe) {
  if (msaa == 0 || params == nullptr) return {};
  auto format = params->BackBufferFormat;
  if (static_cast<std::uint32_t>(format) == format_unknown && !probe.display_format(format)) return {};
  for (std::uint32_t count = msaa; count >= 2; count /= 2) {
    if (!probe.supports(format, params->Windowed, count)) continue;
    if (params->EnableAutoDepthStencil &&
        !probe.supports(params->AutoDepthStencilFormat, params->Windowed, count)) {
      continue;
    }
    // A multisampled back buffer can't be locked and needs the discard swap effect.
    params->Flags &= ~present_flag_lockable_back_buffer;
    params->MultiSampleType = static_cast<decltype(params->MultiSampleType)>(count);
    params->MultiSampleQuality = 0;
    params->SwapEffect = static_cast<decltype(params->SwapEffect)>(swap_effect_discard);
    return {MsaaOutcome::picked, count};
  }
  return {MsaaOutcome::unsupported, 0};
}

// Device creation and reset after the picker: when the back end refuses the call and the picker had
// changed the sample count, the caller's own record (`callers`, copied before the picker ran) is put
// back and the call made once more; that result is final. `refused(result)` is told before the
// retry. Without a record there is nothing to retry.
template <class Params, class Call, class Refused>
auto call_with_msaa_retry(Params* params, const Params& callers, Call&& call, Refused&& refused) {
  auto result = call();
  if (result < 0 && params != nullptr && params->MultiSampleType != callers.MultiSampleType) {
    refused(result);
    *params = callers;
    result = call();
  }
  return result;
}

}  // namespace gfx
