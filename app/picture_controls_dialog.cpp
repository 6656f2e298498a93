// SPDX-License-Identifier: MIT
#include "app/picture_controls_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "base/connect_handler.h"
#include "capture/picture_controls.h"
#include "capture/preview_pipeline.h"

namespace vantrel::app {

// Builds a row of name, slider and value for each picture channel of the running source and writes
// slider moves to that source's controls. showRunningSource() runs at construction and on the
// pipeline's runningSourceChanged, replacing controls_ and the rows together. A slider's index in
// sliders_ equals its grid row, which restoreDefaults() relies on to find the value label. Setting
// a value and keeping it are separate steps, so a drag can change the picture many times and be
// kept once.
const QString PictureControlsDialog::kNoSource = QStringLiteral("没有正在运行的视频来源。");
const QString PictureControlsDialog::kNoControls =
    QStringLiteral("此视频来源没有可调节的图像参数。");

namespace {
constexpr char kLabelProperty[] = "channelLabel";
}

PictureControlsDialog::PictureControlsDialog(QWidget* parent, capture::PreviewPipeline& pipeline)
    : QDialog(parent),
      pipeline_(pipeline),
      note_(new QLabel(this)),
      channels_(new QWidget(this)),
      grid_(new QGridLayout(channels_)),
      restore_(new QPushButton(QStringLiteral("恢复默认"), this)) {
    setWindowTitle(QStringLiteral("图像调节"));
    setModal(false);
    note_->setObjectName(QStringLiteral("NoControls"));
    channels_->setObjectName(QStringLiteral("Channels"));
    restore_->setObjectName(QStringLiteral("RestoreDefaults"));
    restore_->setAutoDefault(false);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setColumnStretch(1, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(restore_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_);
    layout->addWidget(channels_);
    layout->addStretch();
    layout->addLayout(buttons);
    setMinimumWidth(360);

    connectHandler(restore_, &QPushButton::clicked, this, [this] { restoreDefaults(); });
    connect(&pipeline_, &capture::PreviewPipeline::runningSourceChanged, this,
            &PictureControlsDialog::showRunningSource);
    showRunningSource();
}

PictureControlsDialog::~PictureControlsDialog() = default;

void PictureControlsDialog::showRunningSource() {
    // The old sliders live on until deleteLater() takes effect; one still being dragged would
    // otherwise write its value into the new source's controls.
    for (QSlider* s : std::as_const(sliders_)) s->disconnect(this);
    sliders_.clear();
    // Later: the source may change while a slider of the last one is in use.
    while (QLayoutItem* item = grid_->takeAt(0)) {
        // takeAt() hands over only the layout item: the widget still belongs to channels_ and
        // would stay visible.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    // Null controls and an empty channel list are treated alike from here on; only the pipeline's
    // state tells the two notes apart.
    controls_ = pipeline_.pictureControls();
    const QList<capture::PictureChannel> channels =
        controls_ ? controls_->channels() : QList<capture::PictureChannel>{};
    const bool running = pipeline_.state() == capture::PreviewPipeline::State::Running;
    note_->setText(!running ? kNoSource : channels.isEmpty() ? kNoControls : QString());
    note_->setVisible(channels.isEmpty());
    channels_->setVisible(!channels.isEmpty());
    restore_->setEnabled(!channels.isEmpty());

    int row = 0;
    for (const capture::PictureChannel& c : channels) {
        auto* name = new QLabel(c.label, channels_);
        auto* slider = new QSlider(Qt::Horizontal, channels_);
        auto* value = new QLabel(QString::number(c.value), channels_);
        slider->setObjectName(QStringLiteral("Channel%1").arg(row));
        slider->setProperty(kLabelProperty, c.label);
        slider->setAccessibleName(c.label);
        slider->setToolTip(QStringLiteral("%1 … %2").arg(c.min).arg(c.max));
        slider->setFocusPolicy(Qt::StrongFocus);
        // Range before value, as a slider clamps to its range: under the default 0 to 99, a value
        // of 128 would become 99. Both come before the connects below, so filling in a row neither
        // writes to the controls nor keeps anything.
        slider->setRange(c.min, c.max);
        // A range of 0 to 255 gives steps of 2 and 25; for 0 to 8 both divisions give 0, and the
        // floor of 1 keeps the keys working.
        slider->setSingleStep(qMax(1, (c.max - c.min) / 100));
        slider->setPageStep(qMax(1, (c.max - c.min) / 10));
        slider->setValue(c.value);
        name->setBuddy(slider);
        // Reserves room for the end of larger magnitude, sign included: -128 to 127 measures
        // "-128".
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(
            QString::number(qAbs(c.min) > qAbs(c.max) ? c.min : c.max)));
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid_->addWidget(name, row, 0);
        grid_->addWidget(slider, row, 1);
        grid_->addWidget(value, row, 2);
        for (QWidget* w : {static_cast<QWidget*>(name), static_cast<QWidget*>(slider),
                           static_cast<QWidget*>(value)})
            w->show();  // at once, not once the event loop runs
        const QString label = c.label;
        // The label is captured by copy, since c refers into a list that is gone when the handler
        // runs.
        connect(slider, &QSlider::valueChanged, this, [this, slider, value, label](int v) {
            value->setNum(v);
            if (controls_) controls_->setValue(label, v);
            // A drag is kept once let go; keys, wheel and clicks beside the handle at once.
            if (!slider->isSliderDown()) keep();
        });
        connect(slider, &QSlider::sliderReleased, this, &PictureControlsDialog::keep);
        sliders_.append(slider);
        ++row;
    }
    adjustSize();
}

void PictureControlsDialog::keep() {
    // A failure is in the log; the picture keeps the values meanwhile.
    if (controls_) (void)controls_->keep();
}

// The sliders are set from channels read again after the restore, matched by label, and the result
// is kept once at the end.
void PictureControlsDialog::restoreDefaults() {
    if (!controls_) return;
    controls_->restoreDefaults();
    const QList<capture::PictureChannel> channels = controls_->channels();
    for (QSlider* slider : std::as_const(sliders_)) {
        const QString label = slider->property(kLabelProperty).toString();
        for (const capture::PictureChannel& c : channels) {
            if (c.label != label) continue;
            // Unblocked, setValue() would run the valueChanged handler, which writes the value
            // back and keeps it slider by slider. Blocked, that handler does not update the number
            // either, hence the setNum() below.
            const QSignalBlocker blocked(slider);
            slider->setValue(c.value);
            if (auto* value = qobject_cast<QLabel*>(
                    grid_->itemAtPosition(int(sliders_.indexOf(slider)), 2)->widget()))
                value->setNum(c.value);
        }
    }
    keep();
}

}  // namespace vantrel::app
