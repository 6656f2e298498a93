// SPDX-License-Identifier: MIT
#pragma once

#include <QList>
#include <QString>

// Cameras for GstDeviceMonitor without hardware: two device providers registered in-process,
// one naming a camera by "device.path" (as the v4l2 provider does), one by "api.v4l2.path" and
// "object.path" (as the PipeWire provider does). What they offer can change between probes, as
// when a camera is unplugged. Each camera's element is the given source description.
namespace fake_camera {

// A picture control of a camera, offered through the colour balance interface as v4l2src offers
// the driver's: only while the camera is open.
struct Channel {
    QString label;
    int min = 0;
    int max = 0;
    int value = 0;  // as the camera is plugged in
};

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
    // Its picture controls, if any. Like a camera's, their values stay as set from one opening
    // to the next and go back to those given here when it is plugged in again. A channel named
    // as one of videobalance's (in any case) also drives a videobalance in element, mapped
    // linearly onto its range, so that its changes show in the picture.
    QList<Channel> channels = {};
};

// The value a camera's channel holds now; -1 when there is no such camera or channel.
int channelValue(const QString& cameraName, const QString& label);

// Registers the providers once (after gst_init) and sets what they offer from now on.
void plug(const QList<Camera>& cameras);

}  // namespace fake_camera
