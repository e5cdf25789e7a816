// Images and colours of the activity kinds, shared by the calendar and the day view.
import { KIND } from './json_parser.js';

const IMAGE_DIR = 'ddd2JSON/images/';

export const ACTIVITY_ICONS = Object.freeze({
    [KIND.working]: `${IMAGE_DIR}Arbeitszeit.svg`,
    [KIND.standby]: `${IMAGE_DIR}Bereitschaftszeit.svg`,
    [KIND.driving]: `${IMAGE_DIR}Lenkzeit.svg`,
    [KIND.pause]: `${IMAGE_DIR}Pausenzeit.svg`,
});

export const IMAGES = Object.freeze({
    arrowLeft: `${IMAGE_DIR}arrowLeft.png`,
    arrowRight: `${IMAGE_DIR}arrowRight.png`,
    arrowLeft_grey: `${IMAGE_DIR}arrowLeft_grey.png`,
    arrowRight_grey: `${IMAGE_DIR}arrowRight_grey.png`,
    csvExport: `${IMAGE_DIR}csv_export.svg`,
    print: `${IMAGE_DIR}print.svg`,
    close: `${IMAGE_DIR}close.svg`,
    watermark: `${IMAGE_DIR}tvx-watermark.svg`,
});

export const ACTIVITY_COLOURS = Object.freeze({
    [KIND.driving]: '#ff0000',
    [KIND.working]: '#228b22',
    [KIND.pause]: '#0000ff',
    [KIND.standby]: '#cd853f',
    [KIND.unknown]: '#dcdc79',
});

// 0xd9 of 0xff
export const ACTIVITY_OPACITY = 0xd9 / 0xff;
