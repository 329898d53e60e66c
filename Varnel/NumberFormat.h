#pragma once

#include "CNumberFormatStruct.h"

#include <boost/shared_ptr.hpp>

#include <string>

// The user's number format, as the hosts read it.
boost::shared_ptr<CNumberFormatStruct> BuildNumberFormat();
// "3;0" gives 3, "3;2;0" gives 32: the digits 1 to 9 in order, everything else skipped.
UINT ParseGrouping(const std::wstring& text);
