// Debian's Firefox ESR for the browser tests, driven by puppeteer-core over
// WebDriver BiDi (puppeteer-core never downloads a browser: it starts the
// system's one).
import puppeteer from 'puppeteer-core';

export const FIREFOX = process.env.TVL_FIREFOX || '/usr/bin/firefox-esr';

// Preferences a test needs:
// - media.autoplay.default 0: page scripts may start audio without a tap;
// - media.cubeb.force_mock_context: an audio output that plays in real time
//   without a sound device (without it every element fails with
//   "OnMediaSinkAudioError" on a machine that has none).
export const FIREFOX_PREFS = {
  'media.autoplay.default': 0,
  'media.autoplay.blocking_policy': 0,
  'media.cubeb.force_mock_context': true,
  'browser.shell.checkDefaultBrowser': false
};

// The mock output's clock runs about 1.4 % slow (a playbackRate of 1 plays
// 0.986 s a second, 1.05 plays 1.028): good enough for tests, not for
// figures of rate changes. TVL_FIREFOX_AUDIO=system keeps the system's own
// output instead (e.g. a PulseAudio null sink named by PULSE_SERVER).
export async function launchFirefox(prefs = {}) {
  const base = { ...FIREFOX_PREFS };
  if (process.env.TVL_FIREFOX_AUDIO === 'system') delete base['media.cubeb.force_mock_context'];
  return puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    headless: true,
    extraPrefsFirefox: { ...base, ...prefs }
  });
}
