// SPDX-License-Identifier: MIT
#ifndef JXCRASHSIGNATURE_H
#define JXCRASHSIGNATURE_H

#include "JxCrashFrame.h"
#include "JxSignatureRules.h"

#include <QString>

// Groups crashes by where they happened: after the crash machinery and the
// runtimes' abort paths, the frames where many bugs end up (allocators,
// string functions, asserts) and then the first frame that is none of
// those. The lists are the rules file's (JxSignatureRules).
namespace JxCrashSignature {

constexpr int MaxLength = 255;
// How deep below frame 0 the crash machinery's frames are looked for.
constexpr int MaxHandlerDepth = 32;

// The frames of the crash log's CallStack, frame 0 first.
QString compute(const JxCrashFrames &frames, const JxSignatureRules &rules = JxSignatureRules::active());
// For an exception that nothing caught, its type (from the crash log's
// message) comes first, then the frames from where it was thrown; an
// empty type is any other crash.
QString compute(const JxCrashFrames &frames, const QString &exceptionType,
                const JxSignatureRules &rules = JxSignatureRules::active());

// compute() by the active rules, as the store signs a report.
QString sign(const JxCrashFrames &frames, const QString &exceptionType);

// The index of the first frame the signature takes.
qsizetype firstFrame(const JxCrashFrames &frames, const JxSignatureRules &rules = JxSignatureRules::active());

// The frame the signal interrupted: 0 where the stack begins at the
// fault, as clients of this version capture it; in an older log that began
// with the crash handler, the frame whose address is interruptedPc (the
// log's registers) or else the frame below the handler's trampoline.
qsizetype faultFrame(const JxCrashFrames &frames, quint64 interruptedPc = 0,
                     const JxSignatureRules &rules = JxSignatureRules::active());

// How a frame without a function name is shown: the module's file name,
// "+0x" and the offset in hexadecimal.
QString frameName(const JxCrashFrame &frame);

} // namespace JxCrashSignature

#endif
