#ifndef JXCRASHSIGNATURE_H
#define JXCRASHSIGNATURE_H

#include "JxCrashFrame.h"

#include <QString>

// Groups crashes: the crashing thread's first frames that belong to the
// application, after the crash handling and the runtime's abort paths.
namespace JxCrashSignature {

constexpr int FrameCount = 3;
constexpr int MaxLength = 255;
// How deep below frame 0 the crash handling's frames are looked for.
constexpr int MaxHandlerDepth = 32;

// The frames of the crash log's CallStack, frame 0 first.
QString compute(const JxCrashFrames &frames);

// The index of the first frame the signature takes: those above it are the
// crash handling and the runtime's abort path.
qsizetype firstFrame(const JxCrashFrames &frames);

// How a frame without a function name is shown: the module's file name,
// "+0x" and the offset in hexadecimal.
QString frameName(const JxCrashFrame &frame);

} // namespace JxCrashSignature

#endif
