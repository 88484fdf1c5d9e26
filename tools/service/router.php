<?php
// Router for PHP's built-in server: the download-information endpoint and
// the packages folder. Configured by environment:
//   ZV_SERVICE_MANIFEST  JSON manifest (default: manifest.json beside this file)
//   ZV_SERVICE_PACKAGES  folder of the packages (default: packages/ beside this file)
ini_set('display_errors', '0');

$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if ($path === '/web_download/GetUrlDownload.php') {
    require __DIR__ . '/web_download/GetUrlDownload.php';
    return true;
}
if (strncmp($path, '/packages/', 10) === 0) {
    require __DIR__ . '/packages.php';
    zv_serve_package(rawurldecode(substr($path, 10)));
    return true;
}
http_response_code(404);
return true;
