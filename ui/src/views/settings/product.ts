// The product's addresses as the pages show them; they match the native build's settings
// (the support address that the prepared support message is sent to, and the product's site).
export const SUPPORT_ADDRESS = 'support@quorbin.app';
export const PRODUCT_SITE = 'https://quorbin.app/';
