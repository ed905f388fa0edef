#pragma once

#include <d3d9.h>

namespace gfx {

// Replaces CreateDevice in the Direct3D object's table (and, for the extended object, CreateDeviceEx
// too) when a feature is on or the API is dx12, so that new devices get multisampling and the
// device hooks. A table is patched once and serves every object that shares it.
void patch_create_device(IDirect3D9* d3d);
void patch_create_device_ex(IDirect3D9Ex* d3d);

// The multisampling picker for device creation and reset: changes `params` in place (see
// gfx/msaa.hpp) and logs what it chose.
void choose_msaa(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DPRESENT_PARAMETERS* params);

}  // namespace gfx
