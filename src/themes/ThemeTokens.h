#pragma once

// The theme's colour tokens, in registry order. This list is the only place
// the names are written: ThemeColors' members, the token registry and every
// lookup by name are generated from it.
#define TES_THEME_TOKENS(X) \
    X(surfaceCanvas) X(surfaceBase) X(surfaceRaised) X(surfaceElevated) X(surfaceOverlay) X(surfaceSunken) \
    X(surfaceAltRow) X(surfaceSelected) X(surfaceFolder) X(surfaceFolderSelected) X(surfaceListHovered) X(borderSubtle) \
    X(borderDivider) X(borderDefault) X(borderStrong) X(borderFocus) X(borderDanger) X(textPrimary) \
    X(textSecondary) X(textTertiary) X(textDisabled) X(textLabel) X(textLabelDim) X(textOnAccent) \
    X(textInverse) X(textOnState) X(textAccent) X(textAccentWarm) X(textDanger) X(textRecording) \
    X(textSuccess) X(textBadge) X(textOffState) X(accentPrimary) X(accentHover) X(accentActive) \
    X(accentSubtle) X(accentGhost) X(accentSelection) X(accentWarm) X(paletteBlue) X(paletteGreen) \
    X(paletteYellow) X(palettePink) X(paletteMauve) X(paletteTeal) X(paletteSky) X(paletteFlamingo) \
    X(paletteOrange) X(paletteSapphire) X(paletteLavender) X(waveStyle1Low) X(waveStyle1Mid) X(waveStyle1High) \
    X(waveStyle2Low) X(waveStyle2Mid) X(waveStyle2High) X(signalSafe) X(signalCaution) X(signalHot) \
    X(signalDanger) X(signalRecord) X(signalClip) X(signalPlayback) X(signalInfo) X(meterBackground) \
    X(meterSilent) X(meterSafe) X(meterCaution) X(meterHot) X(meterPeak) X(meterRms) \
    X(meterPeakHold) X(meterGrFill) X(iconPrimary) X(iconSecondary) X(iconAccentWarm) X(iconGreen) \
    X(iconPurple) X(iconDanger) X(controlFill) X(controlBorder) X(controlThumb) X(controlTrack) \
    X(buttonSecondaryBg) X(buttonPrimaryBg) X(buttonDangerBg) X(muteOn) X(soloOn) X(armOn) \
    X(armOffBg) X(monitorBg) X(monitorText) X(buttonSecondaryText) X(buttonToggledBg) X(buttonToggledText) \
    X(buttonIconBg) X(tabActiveBg) X(tabActiveText) X(titlebarBg) X(titlebarText) X(titlebarStripe) \
    X(rulerText) X(toolbarBg) X(toolbarText) X(toolbarButtonBg) X(toolbarButtonText) X(toolbarBandBg) \
    X(toolbarButtonEdge) X(toolbarTextDim) X(toolbarButtonActiveBg) X(toolbarButtonActiveText) X(displayBg) X(displayText) \
    X(displayTextDim) X(displayBorder) X(browserPanelBg) X(browserPageFace) X(browserWellBg) X(browserSearchBg) \
    X(browserFg) X(browserFgEmph) X(browserFgFolder) X(browserFgDim) X(browserFgFaint) X(browserSelBg) \
    X(browserSelFg) X(browserHover) X(browserChipBg) X(browserChipEdge) X(browserWave) X(browserRule) \
    X(browserAccent) X(browserAccentDim) X(browserFolderIcon) X(browserFolderIconOpen) X(browserPanelInk) X(browserPanelInkDim) \
    X(browserFaceInk) X(browserFaceLite) X(browserFaceDark) X(browserTabSunkenFace) X(browserWellBezelLite) X(browserWellBezelDark) \
    X(browserCountInk) X(timelineLaneBg) X(timelineLaneGround) X(timelineLaneZebra) X(timelineRowRule) X(timelineGridBar) \
    X(timelineGridBeat) X(timelineRulerBg) X(timelineRulerInk) X(timelineHeaderBg) X(timelineHeaderCard) X(timelineCardSel) \
    X(timelineLoopOn) X(timelinePunchOn) X(timelineCorner) X(timelineLabelLaneBg) X(timelinePunchEdge) X(timelinePlayhead) \
    X(timelineMarkerInk) X(timelineCardLite) X(timelineCardDark) X(timelineKeySunkFace) X(timelineClipInkDark) X(timelineClipInkLight) \
    X(timelineClipSheen) X(rollPlate) X(rollWellBg) X(rollWellLite) X(rollWellDark) X(rollFace) \
    X(rollFaceLite) X(rollFaceDark) X(rollKeyIvory) X(rollKeySharp) X(rollKeyInk) X(rollLaneBg) \
    X(rollHairline) X(rollInkBright) X(automationInk) X(automationInkAlt) X(mixerStripFace) X(mixerBusFace) \
    X(mixerLcdBg) X(mixerHeadroom) X(mixerWarm) X(mixerMeterGreen) X(mixerHintInk) X(mixerKnobFace) \
    X(mixerKnobLite) X(mixerNoteFxRow) X(samplerKeyWhite) X(samplerKeyBlack) X(samplerSliceWhite) X(samplerSliceBlack) \
    X(padSocket) X(padHintInk) X(padFaceInk) X(padArcUnlit) X(mixerArcUnlit) X(mixerKnobWell) \
    X(mixerKnobDomeLite) X(mixerKnobDomeMid) X(mixerKnobDomeDark) X(mixerKnobCapOff) X(timelineClipBand) X(timelineClipBandRule) \
    X(timelineFieldInk) X(timelineRowTick) X(timelineClipOffline) X(timelineClipNameInk) X(timelineClipPillEdge) X(timelineClipPillText) \
    X(timelineClipPillValue) X(timelineClipSlabEdge) X(timelineClipSelEdge) X(timelineRecBody) X(timelineRecEdge) X(timelineRecInk) \
    X(timelineRecWave) X(buttonIconText) X(miniCircleBg) X(miniCircleText) X(titlebarLogoBg) X(titlebarLogoText) \
    X(tabStripBg) X(tabInactiveText) X(pianoKeyBlack) X(inputBackground) X(inputText) X(inputPlaceholder) \
    X(inputBorder) X(timelineFadeOverlay) X(pianoKeyWhite) X(pianoGridSnap) X(pianoAltRow) X(stripBusBg) \
    X(stripMasterBg) X(effectBypassedBg) X(stepFillOffBg) X(stepRecOffBg) X(stepComboBg) X(seqLaneA) \
    X(seqLaneB) X(seqLaneC) X(seqLaneD) X(seqRailWellSel) X(seqChokeB) X(collabWell) \
    X(collabWellText) X(collabDim) X(collabDimmer) X(collabUnlitBar) X(collabGood) X(collabFair) \
    X(collabPoor) X(collabRecord) X(collabPresence1) X(collabPresence2) X(collabPresence3) X(collabPresence4) \
    X(collabPresence5) X(collabPresence6) X(dialogBand) X(dialogBandInk) X(dialogAccent) X(dialogAccentInk) \

