// SPDX-License-Identifier: MIT
#pragma once

namespace vantrel::capture {

// gst_init and the elements every preview needs (appsink, videoconvert, tee). Raises
// vantrel::Error naming the first one missing; a missing appsink, the grab element, gives "The
// SampleGrabber Filter is not available on this system."
void initialise();

// initialise(), then the plug-ins of the video device providers loaded, which are most of what
// listing the sources costs: a VideoSourceList made later only asks them for their devices. May
// run on a thread of its own while the program's window is built; raises as initialise() does.
void prepareSourceListing();

}  // namespace vantrel::capture
