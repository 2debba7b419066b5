#pragma once

#include <string>

namespace velmorant {

// Tells the user of a change in whether cache.txt can be saved, once per change: when it
// can no longer, a warning in the log that names the folder, a balloon and the user page
// (which shows the warning for as long as it lasts); when it can again, an info line and
// the user page. It sends window messages and waits for them, so it runs only where its
// thread holds no lock and owes no slave an acknowledgement.
// Returns the change reported: +1 no longer savable, -1 savable again, 0 none.
int ReportCacheSaveState();

// The warning text, in the user's language, naming the folder of cache.txt.
std::u16string CacheUnwritableText();

}  // namespace velmorant
