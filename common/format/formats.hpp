// SPDX-License-Identifier: Apache-2.0
// All storage formats of the suite.
#pragma once

#include "format/bytes.hpp"
#include "format/control.hpp"
#include "format/datapage.hpp"
#include "format/index.hpp"
#include "format/page.hpp"
#include "format/row.hpp"
