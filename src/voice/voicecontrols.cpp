/*
 * Looks up the voice notice afresh on each call.
 */
#include "voicecontrols.h"

#include "localization/l10n.h"

namespace VoiceControls {

QString unavailableText(const L10n &l10n)
{
    return l10n.tr(QStringLiteral("voice_only_mobile"));
}

} // namespace VoiceControls
