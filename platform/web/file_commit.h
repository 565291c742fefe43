// The logs of the web build live in the browser's storage (IndexedDB), which
// keeps a write only once the log folder has been committed after it. These
// hooks on the log's file calls commit after every close of a file opened
// for writing, so a log operation returns when its lines are kept, and a
// commit that fails (storage full or refused) fails the close with its
// error number, as a full disk does on the desktop.
#pragma once

namespace drills {
class WebPlatform;
}

namespace drills::detail {

// Commits through `platform` from now on; nullptr puts the plain calls back.
void commit_files_on_close(WebPlatform* platform);

}  // namespace drills::detail
