// File names of exports and prints, and showing and hiding parts of the page.
import { fileDate, monthName } from './helper.js';

function namePart(download) {
    return `${download.surname}_${download.firstNames}`;
}

// "Van Dam_Jan-2025_März"
export function monthFileName(download, year, monthIndex) {
    return `${namePart(download)}-${year}_${monthName(monthIndex)}`;
}

// "Van Dam_Jan-2025_03_01-2025_03_05"
export function rangeFileName(download, from, to) {
    return `${namePart(download)}-${fileDate(from)}-${fileDate(to)}`;
}

export function show(element, visible = true) {
    if (element) {
        element.style.display = visible ? '' : 'none';
    }
}

export function hide(element) {
    show(element, false);
}

export function byId(id) {
    return document.getElementById(id);
}

// Shows a message in the page's error box. Text only: the message may carry data of the file.
export function showError(message) {
    const box = byId('error');
    if (box) {
        box.textContent = message;
        show(box);
    }
}

// Where the download is posted for decoding: "/json" of the configured service, or of the page's
// own server when none is configured.
export function parserEndpoint(serviceUrl) {
    const base = (serviceUrl || '').replace(/\/+$/, '');
    return `${base}/json`;
}

// The token goes into a cookie; anything but the characters of a token would let the URL add
// cookie attributes or further cookies.
export function cookieToken(token) {
    return String(token ?? '').replace(/[^0-9A-Za-z-]/g, '');
}
