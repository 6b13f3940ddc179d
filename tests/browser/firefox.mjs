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

export async function launchFirefox(prefs = {}) {
  return puppeteer.launch({
    browser: 'firefox',
    protocol: 'webDriverBiDi',
    executablePath: FIREFOX,
    headless: true,
    extraPrefsFirefox: { ...FIREFOX_PREFS, ...prefs }
  });
}
