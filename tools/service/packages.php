<?php
require_once __DIR__ . '/config.php';

// Answers HEAD and GET of a package with its length, in slices so that
// large files need no memory.
function zv_serve_package(string $name): void {
    $method = $_SERVER['REQUEST_METHOD'];
    if ($method !== 'GET' && $method !== 'HEAD') {
        http_response_code(405);
        return;
    }
    $file = zv_package_file($name);
    if ($file === null) {
        http_response_code(404);
        return;
    }
    header('Content-Type: application/octet-stream');
    header('Content-Length: ' . filesize($file));
    if ($method === 'HEAD') {
        return;
    }
    $in = fopen($file, 'rb');
    while (!feof($in)) {
        echo fread($in, 1 << 16);
        flush();
    }
    fclose($in);
}
