#pragma once

#include <d3d9.h>

namespace gfx {

// Installs the device hooks a new device needs (SetSamplerState for anisotropy or a bias, Reset
// for multisampling) and logs when the device runs on DirectX 12.
void hook_device(IDirect3DDevice9* device);

}  // namespace gfx
