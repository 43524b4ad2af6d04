// Synthesised alert tones (Web Audio). One audio context serves every tone: a context per
// tone leaks audio threads.

export const soundDefinitions = {
  beep: { frequency: 880, duration: 0.15, type: 'sine', envelope: 'hold', tones: 1 },
  chime: { frequency: 1200, duration: 0.3, type: 'sine', envelope: 'decay', tones: 1 },
  ding: { frequency: 1000, duration: 0.1, type: 'triangle', envelope: 'hold', tones: 1 },
  blip: { frequency: 600, duration: 0.08, type: 'square', envelope: 'hold', tones: 1 },
  alert: { frequency: 440, duration: 0.2, type: 'sawtooth', envelope: 'hold', tones: 2 },
};

const FALL_S = 0.02;
const FLOOR_GAIN = 0.001;
const REPEAT_GAP_MS = 50;

export const audio = {
  audioEnabled: true,
  soundType: 'beep',
  soundVolume: 0.3,
};

let sharedAudioCtx = null;

export function getAudioContext() {
  const Ctor = window.AudioContext || window.webkitAudioContext;
  if (!sharedAudioCtx || sharedAudioCtx.state === 'closed') sharedAudioCtx = new Ctor();
  if (sharedAudioCtx.state === 'suspended') {
    // The web view may start the context suspended until the user interacts.
    sharedAudioCtx.resume().catch(() => {});
  }
  return sharedAudioCtx;
}

export function playTone(ctx, tone) {
  const t0 = ctx.currentTime;
  const d = tone.duration;
  const osc = ctx.createOscillator();
  const gain = ctx.createGain();
  osc.connect(gain);
  gain.connect(ctx.destination);
  osc.frequency.value = tone.frequency;
  osc.type = tone.type;
  // A ramp to zero is impossible for an exponential ramp; a silent volume just stays silent.
  const volume = Math.max(audio.soundVolume, 0);
  gain.gain.setValueAtTime(volume, t0);
  osc.start(t0);
  if (volume > FLOOR_GAIN) {
    if (tone.envelope === 'decay') {
      gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, t0 + d);
    } else {
      gain.gain.setValueAtTime(volume, t0 + d - FALL_S);
      gain.gain.exponentialRampToValueAtTime(FLOOR_GAIN, t0 + d);
    }
  }
  osc.stop(t0 + d);
}

function safePlay(tone) {
  try {
    playTone(getAudioContext(), tone);
  } catch (e) {
    console.warn('Alert sound failed:', e);
  }
}

export function playAlertSound() {
  if (!audio.audioEnabled) return;
  const tone = Object.prototype.hasOwnProperty.call(soundDefinitions, audio.soundType)
    ? soundDefinitions[audio.soundType]
    : soundDefinitions.beep;
  safePlay(tone);
  for (let i = 1; i < tone.tones; i += 1) {
    setTimeout(() => safePlay(tone), i * (tone.duration * 1000 + REPEAT_GAP_MS));
  }
}

export function testSound() {
  playAlertSound();
}

// Applies audio settings from a settings record.
export function applySoundSettings(settings) {
  audio.audioEnabled = settings.audio_alerts !== false;
  audio.soundType = typeof settings.alert_sound === 'string' && settings.alert_sound ? settings.alert_sound : 'beep';
  const v = typeof settings.sound_volume === 'number' ? settings.sound_volume : 30;
  audio.soundVolume = Math.min(Math.max(v, 0), 100) / 100;
}

export function setSoundVolume(fraction) {
  audio.soundVolume = Math.min(Math.max(fraction, 0), 1);
}
