#pragma once

namespace mrby {

// A date and time as the contact store and the vCard model keep it: days since 1899-12-30 00:00 as a
// floating-point number, the fraction being the time of day; 0 means no date.
using TDateTime = double;

} // namespace mrby
