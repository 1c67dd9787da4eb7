#pragma once

// Marks what a deliverable exports to its host programs; everything else is hidden.
#define KV_EXPORT __attribute__((visibility("default")))
