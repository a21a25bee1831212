// Sending an approximate location.

import { html, nothing } from 'lit-html';
import { fe, permPlace } from '../core/errors.js';
import { t } from '../core/i18n.js';
import { icon } from '../core/icons.js';
import { sendBody } from '../core/send.js';
import { sheet } from '../core/sheets.js';
import { fieldOf, onSubmit, redraw, textOf } from '../core/view.js';
import { LOCATION_LABEL_MAX, locationBody, parseCoordinates } from '../shared/compose.js';

const POSITION_OPTIONS = { enableHighAccuracy: false, timeout: 15_000, maximumAge: 600_000 };
/** The code of a position error that the user or the system refused. */
const PERMISSION_DENIED = 1;

/** @param {string} conv */
export function sendLocation(conv) {
  let label = '';
  let problem = '';
  let busy = false;
  let looking = false;

  /** @param {string} text "" while something is under way */
  function report(text) {
    problem = text;
    busy = !text;
    looking = false;
    redraw();
  }

  /** @param {{lat: number, lon: number}} point */
  function send(point) {
    // The position may come after the user has thought better of it.
    if (!card.open) return;
    report('');
    sendBody(locationBody(point, label), conv).then(card.close, (error) => report(fe(error)));
  }

  function locate() {
    if (!navigator.geolocation) return report(t('location.none'));
    report('');
    looking = true;
    navigator.geolocation.getCurrentPosition(
      ({ coords }) => send({ lat: coords.latitude, lon: coords.longitude }),
      // Only a refusal is helped by the settings; a computer without a location source is not.
      ({ code }) =>
        report(
          code === PERMISSION_DENIED
            ? t('location.refused', { place: permPlace('location') })
            : t('location.unavailable'),
        ),
      POSITION_OPTIONS,
    );
  }

  const sendTyped = onSubmit((fields) => {
    const point = parseCoordinates(textOf(fields, 'point'));
    if (point) send(point);
    else report(t('location.invalid'));
  });

  const card = sheet(
    () =>
      html`<form class="stack" @submit=${sendTyped}>
        <h2>${t('location.title')}</h2>
        <p class="muted">${t('location.body')}</p>
        <button type="button" ?disabled=${busy} @click=${locate}>${icon('location')}${t('location.use')}</button>
        <label class="field"
          >${t('location.point')}<input name="point" autocomplete="off" placeholder="-6.2, 106.8"
        /></label>
        <label class="field"
          >${t('location.label')}<input
            maxlength=${LOCATION_LABEL_MAX}
            autocomplete="off"
            @input=${(/** @type {Event} */ event) => (label = fieldOf(event).value)}
        /></label>
        ${looking ? html`<p class="muted" role="status">${t('location.looking')}</p>` : nothing}
        <p class="problem" role="alert">${problem}</p>
        <div class="actions">
          <button type="button" data-close>${t('common.cancel')}</button>
          <button class="primary" ?disabled=${busy}>${t('composer.send')}</button>
        </div>
      </form>`,
  );
}
