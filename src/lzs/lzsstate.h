// Runtime control: start modes and stop.
#pragma once

void LzsColdStart();
