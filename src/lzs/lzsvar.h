// Variables by name: the look-up over the chained variable-table segments of program 0 that the
// variable-access blocks use.
#pragma once
#include <cstdint>

// Description of a variable, as stored in its variable-table record.
struct tVarDes {
    uint16_t wTyp;    // type code
    uint16_t wSize;   // size in bytes
    uint16_t wProg;   // program number
    uint16_t wSeg;    // segment number
    uint16_t wOff;    // offset in the segment
    uint16_t wBit;    // bit number
    uint16_t wScope;  // scope
};

// The variable table: segment 8 of program 0 (type 38), continued through m_SecundarySeg by
// segments of type 41; 0xCDCD ends the chain.
inline constexpr uint16_t kLzsVarTableSegNr = 8;
inline constexpr uint16_t kLzsVarTableEnd = 0xCDCD;
// Longest path and longest name a record may carry.
inline constexpr uint16_t kLzsVarMaxNameLen = 1023;

// Looks a variable up by "path.name"; szPath is converted to upper case in place. 0xFF with the
// description filled when found, else 0 (also for a missing or malformed table).
uint8_t LzsVarGetVarInfo(char* szPath, tVarDes* sVarDes);
// Address of the variable found by name, or null. Null as well when the description's offset
// and size do not lie inside the segment it names.
uint8_t* LzsVarGetVarAddress(char* szPath);
