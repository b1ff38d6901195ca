// Block link to the programming system: the entries the kernel calls. The link itself arrives
// with the link work; until then these do nothing and succeed.
#pragma once
#include <cstdint>

uint8_t NetInitialize(uint8_t bInitMode_p, void* pInitData_p);
uint8_t NetShutDown(uint8_t bDownMode_p);
uint8_t NetRecData(uint8_t* pData_p, uint32_t dwDataSize_p, uint8_t bDataType_p, uint32_t dRxTimeOut_p);
