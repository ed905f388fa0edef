#pragma once

// What mingw-w64's Direct3D 9 headers lack: Direct3D 9 on DirectX 12's creation functions, their
// argument record, and the device interface whose presence tells that a device runs on DirectX 12.
// Usable with both the C++ and the C form of the interfaces.

#include <d3d9.h>

#define MAX_D3D9ON12_QUEUES 2

typedef struct _D3D9ON12_ARGS {
  BOOL Enable9On12;
  IUnknown* pD3D12Device;
  IUnknown* ppD3D12Queues[MAX_D3D9ON12_QUEUES];
  UINT NumQueues;
  UINT NodeMask;
} D3D9ON12_ARGS;

typedef IDirect3D9*(WINAPI* PFN_Direct3DCreate9On12)(UINT SDKVersion, D3D9ON12_ARGS* pOverrideList,
                                                     UINT NumOverrideEntries);
typedef HRESULT(WINAPI* PFN_Direct3DCreate9On12Ex)(UINT SDKVersion, D3D9ON12_ARGS* pOverrideList,
                                                   UINT NumOverrideEntries, IDirect3D9Ex** ppOutputInterface);

// {e7fda234-b589-4049-940d-8878977531c8}
inline constexpr GUID IID_IDirect3DDevice9On12 = {
    0xe7fda234, 0xb589, 0x4049, {0x94, 0x0d, 0x88, 0x78, 0x97, 0x75, 0x31, 0xc8}};
