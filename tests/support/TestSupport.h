#pragma once

// What the tests of every layer share; include the part you need or this.

#include "Bytes.h"
#include "QtPrinters.h"
#include "TemporaryHome.h"
#include "ToolRunner.h"
