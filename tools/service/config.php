<?php
// Where the service finds its manifest and packages.
function zv_manifest_path(): string {
    $path = getenv('ZV_SERVICE_MANIFEST');
    return $path !== false && $path !== '' ? $path : __DIR__ . '/manifest.json';
}

function zv_packages_dir(): string {
    $dir = getenv('ZV_SERVICE_PACKAGES');
    return rtrim($dir !== false && $dir !== '' ? $dir : __DIR__ . '/packages', '/');
}

// A package name is a plain file name inside the packages folder.
function zv_package_file(string $name): ?string {
    if ($name === '' || $name === '.' || $name === '..' || strpbrk($name, "/\\\0") !== false) {
        return null;
    }
    $file = zv_packages_dir() . '/' . $name;
    return is_file($file) ? $file : null;
}
