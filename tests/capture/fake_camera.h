// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// Cameras for GstDeviceMonitor without hardware: two device providers registered in-process,
// one naming a camera by "device.path" (as the v4l2 provider does), one by "api.v4l2.path" and
// "object.path" (as the PipeWire provider does). What they offer can change between probes, as
// when a camera is unplugged. Each camera's element is the given source description.
namespace fake_camera {

struct Camera {
    QString name;
    QString path;     // none: a camera without a device node
    QString caps;     // what the camera offers
    QString element;  // pipeline description of its source
    bool bothProviders = false;
    // Tells twins (the same name, path and caps) apart here; the monitor sees no difference.
    QString serial = {};
    // Unplugged by itself once its element has sent its first frame on, which goes on without
    // an error: a camera pulled out just as its preview starts.
    bool goneAfterFirstFrame = false;
};

// Registers the providers once (after gst_init) and sets what they offer from now on.
void plug(const QList<Camera>& cameras);

}  // namespace fake_camera
