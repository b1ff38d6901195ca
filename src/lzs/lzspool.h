// Arrays of kernel records in the memory pool, value-initialised (zeroed) in place.
//
// Pool blocks are 4-aligned, which is all a record needs on the 32-bit board. On a 64-bit host a
// record holding pointers wants 8: such an array is then placed 4 or 8 bytes into a block 8 bytes
// larger, and the shift is kept in the byte just before the array so that it can be released.
// Records of 4-byte alignment (every record on the board) take exactly their size.
#pragma once
#include "oem/lzsenv.h"

#include <cstdint>
#include <memory>
#include <type_traits>

template <typename T>
inline constexpr uint32_t kLzsPoolAlignPad = alignof(T) > 4 ? 8 : 0;

template <typename T>
T* LzsPoolAllocArray(uint32_t cCount_p)
{
    static_assert(alignof(T) <= 8, "pool records need at most 8-byte alignment");
    static_assert(std::is_trivially_destructible_v<T>, "pool records are released without destructors");
    const uint64_t qwBytes = static_cast<uint64_t>(cCount_p) * sizeof(T) + kLzsPoolAlignPad<T>;
    if (qwBytes > UINT32_MAX) return nullptr;
    uint8_t* pMem = LzsEnvMemAlloc(static_cast<uint32_t>(qwBytes));
    if (pMem == nullptr) return nullptr;
    if constexpr (kLzsPoolAlignPad<T> != 0) {
        const uint8_t bShift = reinterpret_cast<uintptr_t>(pMem) % 8 == 0 ? 8 : 4;
        pMem += bShift;
        pMem[-1] = bShift;
    }
    T* pArray = reinterpret_cast<T*>(pMem);
    std::uninitialized_value_construct_n(pArray, cCount_p);
    return pArray;
}

template <typename T>
void LzsPoolFreeArray(T* pArray_p)
{
    if (pArray_p == nullptr) return;
    uint8_t* pMem = reinterpret_cast<uint8_t*>(pArray_p);
    if constexpr (kLzsPoolAlignPad<T> != 0) pMem -= pMem[-1];
    LzsEnvMemFree(pMem);
}
