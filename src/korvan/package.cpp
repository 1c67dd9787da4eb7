// libKorvan.so is assembled from the static parts of its subsystems; this unit
// only gives the library a translation unit of its own.
