// Arrays of kernel records in the memory pool. Pool blocks are 4-aligned (lzstypes.h packs the
// records that hold pointers to 4); the records are value-initialised (zeroed) in place.
#pragma once
#include "oem/lzsenv.h"

#include <cstdint>
#include <memory>
#include <type_traits>

template <typename T>
T* LzsPoolAllocArray(uint32_t cCount_p)
{
    static_assert(alignof(T) <= 4, "pool blocks are only 4-aligned");
    static_assert(std::is_trivially_destructible_v<T>, "pool records are released without destructors");
    const uint64_t qwBytes = static_cast<uint64_t>(cCount_p) * sizeof(T);
    if (qwBytes > UINT32_MAX) return nullptr;
    uint8_t* pMem = LzsEnvMemAlloc(static_cast<uint32_t>(qwBytes));
    if (pMem == nullptr) return nullptr;
    T* pArray = reinterpret_cast<T*>(pMem);
    std::uninitialized_value_construct_n(pArray, cCount_p);
    return pArray;
}
