// The firmware-block tables: standard and system blocks (table 0), typed operator and conversion
// functions (table 1) and the controller's own blocks (tables 2 and 3), with their fill functions
// and the blocks' start-up and close hooks.
#pragma once
#include "lzs/lzsexec.h"

#include <array>
#include <cstdint>

inline constexpr uint16_t kLzsStandardFBEntrys = 27;
inline constexpr uint16_t kLzsKestromFBEntrys = 304;
inline constexpr uint16_t kLzsOem1FBEntrys = 68;
inline constexpr uint16_t kLzsOem2FBEntrys = 1;

extern const std::array<tLzsIecFB, kLzsStandardFBEntrys> StandardFBTab_g;
extern const std::array<tLzsIecFB, kLzsKestromFBEntrys> KestromFBTab_g;
extern const std::array<tLzsIecFB, kLzsOem1FBEntrys> Oem1FBTab_g;
extern const std::array<tLzsIecFB, kLzsOem2FBEntrys> Oem2FBTab_g;

// Sets tables 0 and 1 and lets the board set tables 2 and 3 (LzsSetOEMFBTable): four table
// pointers and their entry counts.
void LzsIecSetFBTable(const tLzsIecFB** ppFBTab_p, uint16_t* pwFBTabEntrys_p);
void LzsSetOEMFBTable(const tLzsIecFB** ppFBTab_p, uint16_t* pwFBTabEntrys_p);
void LzsIecInitFrmwBlcks();
void LzsIecCloseFrmwBlcks();
